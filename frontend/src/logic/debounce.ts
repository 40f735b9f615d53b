// A trailing-edge wait: every schedule restarts it; only the last value is
// delivered, once the wait has passed without a further change.

export interface Debouncer<T> {
  schedule(value: T): void;
  cancel(): void;
}

export function createDebouncer<T>(waitMs: number, deliver: (value: T) => void): Debouncer<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    schedule(value: T) {
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        deliver(value);
      }, waitMs);
    },
    cancel() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}
