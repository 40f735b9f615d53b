import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { createDebouncer } from "./debounce";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it("ten changes 100 ms apart give one delivery, 400 ms after the last, of the last value", () => {
  const saved: number[] = [];
  const d = createDebouncer<number>(400, (v) => saved.push(v));
  for (let i = 0; i < 10; i++) {
    d.schedule(i);
    vi.advanceTimersByTime(100);
  }
  expect(saved).toEqual([]);
  vi.advanceTimersByTime(299);
  expect(saved).toEqual([]);
  vi.advanceTimersByTime(1);
  expect(saved).toEqual([9]);
  vi.advanceTimersByTime(5000);
  expect(saved).toEqual([9]);
});

it("changes further apart than the wait are each delivered; cancel drops a pending one", () => {
  const saved: string[] = [];
  const d = createDebouncer<string>(400, (v) => saved.push(v));
  d.schedule("a");
  vi.advanceTimersByTime(400);
  d.schedule("b");
  vi.advanceTimersByTime(400);
  d.schedule("c");
  d.cancel();
  vi.advanceTimersByTime(1000);
  expect(saved).toEqual(["a", "b"]);
});
