// Windows virtual-key codes as the DOM's `key` and `code`, for a US keyboard layout: the stand-in
// DLL forwards raw WM_KEYDOWN/WM_KEYUP codes, and Chromium needs both names to fire keydown
// events the way a real keyboard does.

const named = new Map([
  [0x08, ['Backspace', 'Backspace']],
  [0x09, ['Tab', 'Tab']],
  [0x0d, ['Enter', 'Enter']],
  [0x10, ['Shift', 'ShiftLeft']],
  [0x11, ['Control', 'ControlLeft']],
  [0x12, ['Alt', 'AltLeft']],
  [0x13, ['Pause', 'Pause']],
  [0x14, ['CapsLock', 'CapsLock']],
  [0x1b, ['Escape', 'Escape']],
  [0x20, [' ', 'Space']],
  [0x21, ['PageUp', 'PageUp']],
  [0x22, ['PageDown', 'PageDown']],
  [0x23, ['End', 'End']],
  [0x24, ['Home', 'Home']],
  [0x25, ['ArrowLeft', 'ArrowLeft']],
  [0x26, ['ArrowUp', 'ArrowUp']],
  [0x27, ['ArrowRight', 'ArrowRight']],
  [0x28, ['ArrowDown', 'ArrowDown']],
  [0x2d, ['Insert', 'Insert']],
  [0x2e, ['Delete', 'Delete']],
  [0x5b, ['Meta', 'MetaLeft']],
  [0x5c, ['Meta', 'MetaRight']],
  [0x5d, ['ContextMenu', 'ContextMenu']],
  [0xa0, ['Shift', 'ShiftLeft']],
  [0xa1, ['Shift', 'ShiftRight']],
  [0xa2, ['Control', 'ControlLeft']],
  [0xa3, ['Control', 'ControlRight']],
  [0xa4, ['Alt', 'AltLeft']],
  [0xa5, ['Alt', 'AltRight']],
]);

// OEM keys: [code, unshifted, shifted].
const oem = new Map([
  [0xba, ['Semicolon', ';', ':']],
  [0xbb, ['Equal', '=', '+']],
  [0xbc, ['Comma', ',', '<']],
  [0xbd, ['Minus', '-', '_']],
  [0xbe, ['Period', '.', '>']],
  [0xbf, ['Slash', '/', '?']],
  [0xc0, ['Backquote', '`', '~']],
  [0xdb, ['BracketLeft', '[', '{']],
  [0xdc, ['Backslash', '\\', '|']],
  [0xdd, ['BracketRight', ']', '}']],
  [0xde, ['Quote', "'", '"']],
]);

const shiftedDigits = ')!@#$%^&*(';
const shiftBit = 8;

// { key, code } for the virtual key `vk` with the DevTools modifier bits; key "" when unknown.
export function keyNames(vk, modifiers = 0) {
  const shift = (modifiers & shiftBit) !== 0;
  if (named.has(vk)) {
    const [key, code] = named.get(vk);
    return { key, code };
  }
  if (vk >= 0x41 && vk <= 0x5a) {
    const letter = String.fromCharCode(vk);
    return { key: shift ? letter : letter.toLowerCase(), code: `Key${letter}` };
  }
  if (vk >= 0x30 && vk <= 0x39) {
    const digit = vk - 0x30;
    return { key: shift ? shiftedDigits[digit] : String(digit), code: `Digit${digit}` };
  }
  if (vk >= 0x60 && vk <= 0x69) return { key: String(vk - 0x60), code: `Numpad${vk - 0x60}` };
  if (vk >= 0x70 && vk <= 0x87) return { key: `F${vk - 0x6f}`, code: `F${vk - 0x6f}` };
  if (oem.has(vk)) {
    const [code, plain, shifted] = oem.get(vk);
    return { key: shift ? shifted : plain, code };
  }
  return { key: '', code: '' };
}
