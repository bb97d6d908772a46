// A number with its unit after it. Anything typed that is not a number counts
// as 0; the limits are the field's hints, not checked.
import "./widgets.css";

export function NumberInput({
  value,
  onChange,
  min,
  max,
  step = 0.05,
  suffix,
  label,
}: {
  value: number;
  onChange: (value: number) => void;
  min: number;
  max: number;
  step?: number;
  suffix: string;
  label: string;
}) {
  return (
    <span className="number-input">
      <input
        type="number"
        aria-label={label}
        value={value}
        min={min}
        max={max}
        step={step}
        onChange={(e) => {
          const n = Number(e.target.value);
          onChange(e.target.value.trim() === "" || Number.isNaN(n) ? 0 : n);
        }}
      />
      <span className="number-input__suffix">{suffix}</span>
    </span>
  );
}
