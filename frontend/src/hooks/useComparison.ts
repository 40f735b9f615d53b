// The viewer's comparison of one photo at one preset: asked of the host
// whenever either changes; an answer that belongs to an earlier photo or
// preset, or that comes after the viewer closed, is dropped.
import { useEffect, useRef, useState } from "react";
import { comparar } from "../bridge";
import { errorText } from "../logic/format";
import type { Preset, PreviewResult } from "../types";

export interface Comparison {
  result: PreviewResult | null;
  loading: boolean;
  error: string;
  // The compressed image has finished loading (reported by its <img>).
  afterLoaded: boolean;
  setAfterLoaded: (loaded: boolean) => void;
}

export function useComparison(path: string, preset: Preset): Comparison {
  const [result, setResult] = useState<PreviewResult | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [afterLoaded, setAfterLoaded] = useState(false);
  const request = useRef(0);

  useEffect(() => {
    const id = ++request.current;
    setLoading(true);
    setError("");
    setAfterLoaded(false);
    setResult(null);
    comparar(path, preset).then(
      (r) => {
        if (request.current !== id) return;
        setResult(r ?? null);
        setLoading(false);
      },
      (e) => {
        if (request.current !== id) return;
        setError(errorText(e));
        setLoading(false);
      },
    );
  }, [path, preset]);
  // Closing the viewer makes every outstanding answer stale.
  useEffect(
    () => () => {
      request.current++;
    },
    [],
  );

  return { result, loading, error, afterLoaded, setAfterLoaded };
}
