// A number typed as text: anything that is not a number counts as 0. The
// limits are hints of the field, not checked.
type Props = {
  label: string;
  description: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange: (value: number) => void;
};

export function NumberField({ label, description, value, min, max, step = 1, onChange }: Props) {
  return (
    <div className="settings-field">
      <label className="settings-field__label">
        {label}
        <input
          className="input input--number"
          type="number"
          min={min}
          max={max}
          step={step}
          value={value}
          onChange={(e) => onChange(Number.parseFloat(e.target.value) || 0)}
        />
      </label>
      <p className="settings-field__hint">{description}</p>
    </div>
  );
}
