// Pieces shared by the inspectors: the details list and the entity picker.

export function Details({ rows }: { rows: [string, string | number][] }) {
  return (
    <dl className="details">
      {rows.map(([k, v]) => (
        <div key={k} className="details__row">
          <dt>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
}

export function EntityPicker(props: {
  label: string;
  value: string | null;
  options: { id: string; name: string }[];
  disabled: boolean;
  onChange: (id: string | null) => void;
}) {
  return (
    <label className="field">
      <span className="field__label">{props.label}</span>
      <select
        className="input"
        value={props.value ?? ""}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.value || null)}
      >
        <option value="">None</option>
        {props.options.map((o) => (
          <option key={o.id} value={o.id}>
            {o.name}
          </option>
        ))}
      </select>
    </label>
  );
}
