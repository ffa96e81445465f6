// Lets a value settle: `settled` is called with the latest value once no new value has come
// for `delay` ms. Keeps at most one pending timer.
export class Debouncer<T> {
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly delay: number,
    private readonly settled: (value: T) => void,
  ) {}

  // Cancels the pending timer, if any, and starts a new one for this value.
  push(value: T): void {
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
