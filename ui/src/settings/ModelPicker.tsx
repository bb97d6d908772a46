// The settings page's choice of one model: a list when the provider offers
// one, a text field otherwise, with the size badge and memory warnings.
import { formatModelSize, modelBadge, modelMemoryRisk, modelOptionText } from "./presets";
import type { ModelDetail } from "./types";

type Props = {
  label: string;
  description: string;
  value: string;
  models: string[];
  details?: ModelDetail[];
  /** The model must call tools: a model without is marked and warned of. */
  requireTools?: boolean;
  /** A model without tools is marked in the list, with no warning. */
  marksTools?: boolean;
  onChange: (model: string) => void;
};

const CUSTOM = "\u0000custom";

export function ModelPicker({
  label,
  description,
  value,
  models,
  details,
  requireTools = false,
  marksTools = false,
  onChange,
}: Props) {
  const detailOf = (name: string) => details?.find((d) => d.name === name);
  const current = detailOf(value);
  const badge = modelBadge(current);
  const risk = modelMemoryRisk(current?.size_bytes);
  const lacksTools = requireTools && current !== undefined && !current.supports_tools;
  return (
    <div className="settings-field">
      <label className="settings-field__label">
        {label}
        <span className="model-picker">
          {models.length === 0 ? (
            <input
              className="input"
              value={value}
              placeholder="e.g. llama3.2"
              onChange={(e) => onChange(e.target.value)}
            />
          ) : (
            <select
              className="input"
              value={models.includes(value) ? value : CUSTOM}
              onChange={(e) => e.target.value !== CUSTOM && onChange(e.target.value)}
            >
              {!models.includes(value) && <option value={CUSTOM}>{`${value} (custom)`}</option>}
              {models.map((m) => (
                <option key={m} value={m}>
                  {modelOptionText(m, detailOf(m), requireTools || marksTools)}
                </option>
              ))}
            </select>
          )}
          {badge && <span className={`model-badge model-badge--${badge.risk}`}>{badge.text}</span>}
        </span>
      </label>
      <p className="settings-field__hint">{description}</p>
      {lacksTools && (
        <p className="settings-warning">
          This model does not support tool calling. The AI needs tools to look up characters, items,
          manuscript content, and more. Please choose a model with tool support, or disable tool calling in
          Advanced Settings if you want to use this model without tools.
        </p>
      )}
      {risk === "dangerous" && current?.size_bytes && (
        <p className="settings-warning">
          {`This model requires ${formatModelSize(current.size_bytes)}+ of memory. On most machines this will cause severe slowdowns, freezing, or crashes. Consider a smaller or quantised variant.`}
        </p>
      )}
      {risk === "heavy" && (
        <p className="settings-warning">
          Large model — may use significant memory and slow down your system. Make sure you have enough free
          RAM before using this model.
        </p>
      )}
    </div>
  );
}
