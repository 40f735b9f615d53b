// The empty list's invitation to add photos.
import { FolderPlus, ImagePlus } from "lucide-react";
import { BrandTile } from "./BrandTile";
import { Button } from "./controls";

export function EmptyState(props: { onAddFiles: () => void; onAddFolder: () => void }) {
  return (
    <div className="empty-wrap">
      <div className="empty-card pop">
        <div className="empty-brand">
          <span className="empty-glow" />
          <BrandTile size={72} />
        </div>
        <h1 className="empty-title">Arraste suas fotos para cá</h1>
        <p className="empty-text">
          Fotos ou pastas inteiras, em JPEG, PNG ou HEIC (do iPhone). O Plumeo deixa cada uma mais leve sem diferença visível e salva
          numa pasta nova.
        </p>
        <div className="empty-buttons">
          <Button variant="primary" icon={<ImagePlus size={15} />} onClick={props.onAddFiles}>
            {" Escolher fotos"}
          </Button>
          <Button icon={<FolderPlus size={15} />} onClick={props.onAddFolder}>
            {" Escolher pasta"}
          </Button>
        </div>
      </div>
    </div>
  );
}
