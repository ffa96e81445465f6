// The Chromium that the page's browser tests and the stand-in WebView2 driver launch: Debian's
// unless TOLVARA_CHROMIUM names another, with the flags both need (runs as root, no GPU, never
// reaches the network on its own). A flag changed here changes for both.
export const chromiumPath = process.env.TOLVARA_CHROMIUM || '/usr/bin/chromium';

export const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
