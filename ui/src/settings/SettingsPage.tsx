// The settings page: its tab bar and the chosen tab.
import { useEffect, useState } from "react";
import { useNavigationStore } from "../shell/navigationStore";
import { AiTab } from "./AiTab";
import { AppearanceTab } from "./AppearanceTab";
import { GeneralTab } from "./GeneralTab";
import { MemoryTab } from "./MemoryTab";
import { useSettingsStore } from "./settingsStore";
import "./settings.css";

const TABS = [
  { id: "ai", label: "AI", icon: "icon-bot-solid", content: () => <AiTab /> },
  { id: "memory", label: "Memory", icon: "icon-lightning", content: () => <MemoryTab /> },
  { id: "appearance", label: "Appearance", icon: "icon-paintbrush", content: () => <AppearanceTab /> },
  { id: "general", label: "General", icon: "icon-cog", content: () => <GeneralTab /> },
];

const known = (id: string | null): id is string => TABS.some((t) => t.id === id);

export function SettingsPage() {
  const pending = useNavigationStore((s) => s.pendingSettingsTab);
  const [tab, setTab] = useState(() => (known(pending) ? pending : "ai"));
  const loaded = useSettingsStore((s) => s.loaded);

  useEffect(() => {
    if (pending === null) return;
    if (known(pending)) setTab(pending);
    useNavigationStore.getState().setPendingSettingsTab(null);
  }, [pending]);

  useEffect(() => {
    if (!loaded) void useSettingsStore.getState().load();
  }, [loaded]);

  const current = TABS.find((t) => t.id === tab) ?? TABS[0];
  return (
    <main className="settings-page">
      <h1 className="settings-page__title">Settings</h1>
      <div className="settings-tabs" role="tablist">
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={t.id === tab}
            className={`settings-tabs__tab${t.id === tab ? " settings-tabs__tab--active" : ""}`}
            onClick={() => setTab(t.id)}
          >
            <span className={t.icon} aria-hidden="true" />
            {t.label}
          </button>
        ))}
      </div>
      <div role="tabpanel" aria-label={current.label}>
        {current.content()}
      </div>
    </main>
  );
}
