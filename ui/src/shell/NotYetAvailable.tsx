// The place of a page or dialog that is not in this build yet.
import { Overlay } from "./focus/Overlay";
import { useUnavailableStore } from "./unavailableStore";

export function NotYetAvailable({ title }: { title: string }) {
  return (
    <section className="unavailable" aria-label={title}>
      <h1 className="unavailable__title">{title}</h1>
      <p className="unavailable__text">This part of Tolvan is not yet available.</p>
    </section>
  );
}

export function UnavailableDialog() {
  const feature = useUnavailableStore((s) => s.feature);
  const close = useUnavailableStore((s) => s.close);
  if (!feature) return null;
  return (
    <Overlay
      key={feature}
      onBackdrop={close}
      onEscape={close}
      initialFocus={(root) => root.querySelector<HTMLElement>(".button--primary")}
    >
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="unavailable-title">
        <h2 id="unavailable-title" className="dialog__title">
          {feature}
        </h2>
        <p className="dialog__text">This part of Tolvan is not yet available.</p>
        <div className="dialog__buttons">
          <button type="button" className="button button--primary" onClick={close}>
            Close
          </button>
        </div>
      </div>
    </Overlay>
  );
}
