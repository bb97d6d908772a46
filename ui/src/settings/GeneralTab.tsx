// Fonts of the editor and the reader, the version and updates, and support links.
import { useEffect, useState } from "react";
import { settingsCommands } from "../shell/commands";
import { usePreferencesStore } from "../shell/preferencesStore";
import { FONT_STACKS, type FontKey } from "../shell/theme";
import { useUpdateStore } from "../shell/updater/updateStore";
import { openSitePage } from "./links";
import { OptionCard } from "./OptionCard";

const FONTS: Array<[FontKey, string]> = [
  ["sans", "Sans-Serif (Inter)"],
  ["serif", "Serif (Literata)"],
  ["mono", "Monospace (IBM Plex Mono)"],
];

function FontChoice(props: {
  title: string;
  description: string;
  font: FontKey;
  size: number;
  min: number;
  max: number;
  onFont: (font: FontKey) => void;
  onSize: (size: number) => void;
}) {
  return (
    <section className="settings-section" aria-label={props.title}>
      <h3 className="settings-section__title">{props.title}</h3>
      <p className="settings-field__hint">{props.description}</p>
      <div className="option-cards" role="radiogroup" aria-label={props.title}>
        {FONTS.map(([key, label]) => (
          <OptionCard
            key={key}
            label={label}
            selected={props.font === key}
            onSelect={() => props.onFont(key)}
          >
            <span className="font-sample" style={{ fontFamily: FONT_STACKS[key] }}>
              The quick brown fox jumps over the lazy dog.
            </span>
          </OptionCard>
        ))}
      </div>
      <label className="settings-field__label">
        {`Font size: ${props.size}px`}
        <input
          type="range"
          min={props.min}
          max={props.max}
          step={1}
          value={props.size}
          onChange={(e) => props.onSize(Number(e.target.value))}
        />
      </label>
    </section>
  );
}

export function GeneralTab() {
  const prefs = usePreferencesStore();
  const update = useUpdateStore();
  const [version, setVersion] = useState("…");
  useEffect(() => {
    settingsCommands.getAppVersion().then(setVersion, () => {});
  }, []);
  return (
    <div className="settings-tab">
      <FontChoice
        title="Editor Font"
        description="Choose the typeface and size for the writing editor."
        font={prefs.editorFont}
        size={prefs.editorFontSize}
        min={12}
        max={24}
        onFont={prefs.setEditorFont}
        onSize={prefs.setEditorFontSize}
      />
      <FontChoice
        title="Reader Font"
        description="Choose the typeface and size for the reading view."
        font={prefs.readerFont}
        size={prefs.readerFontSize}
        min={14}
        max={28}
        onFont={prefs.setReaderFont}
        onSize={prefs.setReaderFontSize}
      />
      <section className="settings-section" aria-label="About">
        <h3 className="settings-section__title">About</h3>
        <div className="settings-row">
          <span className="settings-field__label">Version</span>
          <span>{`Tolvan v${version}`}</span>
        </div>
        {update.lastChecked !== null && (
          <p className="settings-field__hint">{`Last checked: ${new Date(update.lastChecked).toLocaleString()}`}</p>
        )}
        {update.updateAvailable && update.updateVersion ? (
          <button type="button" className="button" onClick={update.openModal}>
            {`Install v${update.updateVersion}`}
          </button>
        ) : (
          <button
            type="button"
            className="button"
            disabled={update.downloadState === "checking"}
            onClick={() => void update.checkForUpdates({ silent: false })}
          >
            {update.downloadState === "checking" ? "Checking…" : "Check for Updates"}
          </button>
        )}
      </section>
      <section className="settings-section" aria-label="Feedback & Support">
        <h3 className="settings-section__title">Feedback &amp; Support</h3>
        <p className="settings-field__hint">
          Found a bug, have a feature idea, or just want to say hello? We read everything.
        </p>
        <div className="settings-row">
          <button type="button" className="button" onClick={() => openSitePage("/feedback")}>
            Send Feedback
          </button>
          <button type="button" className="button" onClick={() => openSitePage("/docs")}>
            Getting Started Guide
          </button>
        </div>
      </section>
    </div>
  );
}
