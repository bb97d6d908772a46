// An on/off setting shown as a button that names its state.
import "./widgets.css";

export function Switch({
  value,
  onChange,
  on,
  off,
  label,
}: {
  value: boolean;
  onChange: (value: boolean) => void;
  on: string;
  off: string;
  label: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-label={label}
      aria-checked={value}
      className={value ? "switch switch--on" : "switch"}
      onClick={() => onChange(!value)}
    >
      {value ? on : off}
    </button>
  );
}
