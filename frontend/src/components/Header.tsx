// The header bar: brand, the list's count and size, and the actions that add,
// compare and clear photos.
import { Columns2, FolderPlus, ImagePlus, Trash2 } from "lucide-react";
import { BrandTile } from "./BrandTile";
import { Button } from "./controls";
import { formatBytes, photoCount } from "../logic/format";
import type { PhotoEntry } from "../types";

export function Header(props: {
  darwin: boolean;
  photos: PhotoEntry[];
  running: boolean;
  onAddFiles: () => void;
  onAddFolder: () => void;
  onCompare: () => void;
  onClear: () => void;
}) {
  const n = props.photos.length;
  const total = props.photos.reduce((sum, p) => sum + (p.bytes || 0), 0);
  return (
    <header className="header drag" style={{ paddingLeft: props.darwin ? 84 : 16 }}>
      <div className="brand">
        <BrandTile size={22} />
        <span className="brand-name">Plumeo</span>
      </div>
      {n > 0 && <span className="count-pill">{`${photoCount(n)} · ${formatBytes(total)}`}</span>}
      <div className="grow" />
      <Button className="h28" icon={<ImagePlus size={15} />} disabled={props.running} onClick={props.onAddFiles}>
        {" Fotos"}
      </Button>
      <Button className="h28" icon={<FolderPlus size={15} />} disabled={props.running} onClick={props.onAddFolder}>
        {" Pasta"}
      </Button>
      {n > 0 && (
        <Button className="h28" icon={<Columns2 size={15} />} title="Comparar antes e depois" onClick={props.onCompare}>
          {" Antes e depois"}
        </Button>
      )}
      {n > 0 && (
        <Button
          variant="subtle"
          className="h28 icon-only"
          icon={<Trash2 size={15} />}
          title="Limpar a lista"
          aria-label="Limpar a lista"
          disabled={props.running}
          onClick={props.onClear}
        />
      )}
    </header>
  );
}
