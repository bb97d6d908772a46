// The accept switch of the review: on for an entity or relationship that will be written.
export function Switch({ on, label, onToggle }: { on: boolean; label: string; onToggle: () => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={`import-switch${on ? " import-switch--on" : ""}`}
      onClick={onToggle}
    >
      <span className="import-switch__knob" />
    </button>
  );
}
