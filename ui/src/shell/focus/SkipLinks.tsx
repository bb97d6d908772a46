// The first stops of the window's Tab order, shown only while they hold the
// focus: each goes straight to a region, past everything between.
import { useEffect } from "react";
import { focusRegion, listenForRegionKeys, type RegionName } from "./regions";

const LINKS: { region: RegionName; label: string }[] = [
  { region: "page", label: "Skip to page" },
  { region: "nav", label: "Skip to navigation" },
  { region: "chat", label: "Skip to chat" },
];

export function SkipLinks({ chat }: { chat: boolean }) {
  useEffect(listenForRegionKeys, []);
  return (
    <div className="skip-links" aria-label="Skip links" role="group">
      {LINKS.filter((l) => chat || l.region !== "chat").map((l) => (
        <button
          key={l.region}
          type="button"
          className="skip-links__link"
          aria-keyshortcuts="F6"
          onClick={() => focusRegion(l.region)}
        >
          {l.label}
        </button>
      ))}
    </div>
  );
}
