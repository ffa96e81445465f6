// Lets a value settle: `settled` is called with the latest value once no new value has come
// for `delay` ms. Keeps at most one pending timer.
export class Debouncer<T> {
  private timer: ReturnType<typeof setTimeout> | undefined;

  // `latest` is the value the debounced one starts from.
  constructor(
    private readonly delay: number,
    private readonly settled: (value: T) => void,
    private latest: T,
  ) {}

  // A new value cancels the pending timer, if any, and starts a new one for it. The value it
  // already has is no change (an input event can repeat the text) and leaves the timer alone.
  push(value: T): void {
    if (Object.is(value, this.latest)) return;
    this.latest = value;
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.settled(value);
    }, this.delay);
  }

  // Drops the pending timer without calling `settled`.
  cancel(): void {
    if (this.timer !== undefined) {
      clearTimeout(this.timer);
      this.timer = undefined;
    }
  }

  get pending(): boolean {
    return this.timer !== undefined;
  }
}
