// The wizard's choice of one model, offering to install a missing Ollama model.
import { matchModelName, modelBadge, modelMemoryRisk, modelOptionText } from "../presets";
import type { ModelDetail } from "../types";

type Props = {
  label: string;
  description: string;
  value: string;
  models: string[];
  details: ModelDetail[];
  requireTools: boolean;
  /** A model without tools is marked in the list, with no warning. */
  marksTools?: boolean;
  isOllama: boolean;
  tierModels: string[];
  onChange: (model: string) => void;
  onInstall?: (model: string) => void;
};

const EXTRA = "\u0000extra";

export function WizardModelPicker(props: Props) {
  const { value, models, details, requireTools, isOllama } = props;
  const shown = matchModelName(value, models);
  const detailOf = (name: string) => (isOllama ? details.find((d) => d.name === name) : undefined);
  const detail = detailOf(shown);
  const badge = modelBadge(detail);
  const risk = modelMemoryRisk(detail?.size_bytes);
  const extra = !models.includes(shown) && value !== "";
  return (
    <div className="settings-field">
      <label className="settings-field__label">
        {props.label}
        <span className="model-picker">
          {models.length === 0 ? (
            <input
              className="input"
              placeholder="Model name"
              value={value}
              onChange={(e) => props.onChange(e.target.value)}
            />
          ) : (
            <select
              className="input"
              value={extra ? EXTRA : shown}
              onChange={(e) => e.target.value !== EXTRA && props.onChange(e.target.value)}
            >
              {extra && (
                <option value={EXTRA}>{`${value} ${isOllama ? "(not installed)" : "(custom)"}`}</option>
              )}
              {models.map((m) => (
                <option key={m} value={m}>
                  {modelOptionText(m, detailOf(m), requireTools || props.marksTools === true)}
                </option>
              ))}
            </select>
          )}
          {extra && isOllama && props.onInstall && (
            <button
              type="button"
              className="button button--small"
              title={`Install ${value}`}
              onClick={() => props.onInstall?.(value)}
            >
              {" Install"}
            </button>
          )}
          {badge && <span className={`model-badge model-badge--${badge.risk}`}>{badge.text}</span>}
        </span>
      </label>
      <p className="settings-field__hint">{props.description}</p>
      {requireTools && detail && !detail.supports_tools && (
        <p className="settings-warning">
          This model doesn't support tool calling. The AI needs tools to look up characters and manuscript
          content. Choose a model with tool support for the best experience.
        </p>
      )}
      {!props.tierModels.includes(shown) && risk === "dangerous" && (
        <p className="settings-warning">Very large model — may cause freezing or crashes on most machines.</p>
      )}
      {!props.tierModels.includes(shown) && risk === "heavy" && (
        <p className="settings-warning">
          Large model — needs significant RAM. Make sure you have enough free memory.
        </p>
      )}
    </div>
  );
}
