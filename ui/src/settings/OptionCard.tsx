// One choice among several, shown as a card with a label and a description.
import type { ReactNode } from "react";

type Props = {
  label: string;
  description?: string;
  selected: boolean;
  onSelect: () => void;
  icon?: string;
  /** In a group with one Tab stop (radioKeys), -1 for all but that one. */
  tabIndex?: number;
  children?: ReactNode;
};

export function OptionCard({ label, description, selected, onSelect, icon, tabIndex, children }: Props) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      tabIndex={tabIndex}
      className={`option-card${selected ? " option-card--selected" : ""}`}
      onClick={onSelect}
    >
      {icon && <span className={`option-card__icon ${icon}`} aria-hidden="true" />}
      <span className="option-card__text">
        <span className="option-card__label">{label}</span>
        {description && <span className="option-card__description">{description}</span>}
      </span>
      {children}
    </button>
  );
}
