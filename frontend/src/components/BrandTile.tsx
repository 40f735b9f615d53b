// The brand tile: the feather on the accent gradient, at any size.
import { Feather } from "lucide-react";

export function BrandTile(props: { size: number }) {
  return (
    <span className="brand-tile" style={{ width: props.size, height: props.size, borderRadius: props.size * 0.28 }}>
      <Feather size={props.size * 0.58} strokeWidth={2.2} />
    </span>
  );
}
