// One story-world entity beside the scene: a header with thumbnail, name and
// badge that opens to the details the writer needs.
import { type ReactNode, useState } from "react";
import { assetUrl } from "../../../platform";

type Props = {
  name: string;
  badge: string;
  image?: string;
  baseDir: string | null;
  onOpen?: () => void;
  children: ReactNode;
};

export function ContextCard({ name, badge, image, baseDir, onOpen, children }: Props) {
  const [open, setOpen] = useState(false);
  return (
    <div className={`context-card${open ? " context-card--open" : ""}`}>
      <button
        type="button"
        className="context-card__header"
        aria-expanded={open}
        onClick={() => {
          if (!open) onOpen?.();
          setOpen(!open);
        }}
      >
        {image && baseDir ? (
          <img className="context-card__thumb" src={assetUrl(`${baseDir}/${image}`)} alt="" />
        ) : (
          <span className="context-card__thumb context-card__thumb--none" aria-hidden="true" />
        )}
        <span className="context-card__name">{name || "Untitled"}</span>
        {badge && <span className="category-badge">{badge}</span>}
        <span className="context-card__chevron" aria-hidden="true">
          {open ? "▾" : "▸"}
        </span>
      </button>
      {open && <div className="context-card__body">{children}</div>}
    </div>
  );
}

export function CardField({ label, text }: { label?: string; text: string }) {
  if (!text) return null;
  return (
    <div className="context-card__field">
      {label && <span className="context-card__label">{label}</span>}
      <p>{text}</p>
    </div>
  );
}
