// Theme and accent colour; both take effect at once.
import { usePreferencesStore } from "../shell/preferencesStore";
import { ACCENT_COLORS, type AccentKey } from "../shell/theme";
import { OptionCard } from "./OptionCard";

export function AppearanceTab() {
  const theme = usePreferencesStore((s) => s.theme);
  const accent = usePreferencesStore((s) => s.accentColor);
  const { setTheme, setAccentColor } = usePreferencesStore.getState();
  return (
    <div className="settings-tab">
      <section className="settings-section" aria-label="Theme">
        <h3 className="settings-section__title">Theme</h3>
        <p className="settings-field__hint">Choose the overall colour scheme for the interface.</p>
        <div className="option-cards" role="radiogroup" aria-label="Theme">
          <OptionCard
            label="Dark"
            description="Dark backgrounds with light text — easy on the eyes"
            selected={theme === "dark"}
            onSelect={() => setTheme("dark")}
          />
          <OptionCard
            label="Light"
            description="Light backgrounds with dark text — classic look"
            selected={theme === "light"}
            onSelect={() => setTheme("light")}
          />
        </div>
      </section>
      <section className="settings-section" aria-label="Accent Colour">
        <h3 className="settings-section__title">Accent Colour</h3>
        <p className="settings-field__hint">
          Pick the highlight colour used for buttons, links, and focus indicators. This stays the same in both
          themes.
        </p>
        <div className="swatches">
          {(Object.keys(ACCENT_COLORS) as AccentKey[]).map((key) => (
            <button
              key={key}
              type="button"
              className="swatch"
              title={ACCENT_COLORS[key].label}
              aria-label={ACCENT_COLORS[key].label}
              aria-pressed={accent === key}
              style={{ background: ACCENT_COLORS[key].hex }}
              onClick={() => setAccentColor(key)}
            >
              {accent === key ? "✓" : ""}
            </button>
          ))}
        </div>
      </section>
    </div>
  );
}
