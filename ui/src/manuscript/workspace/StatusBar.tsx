import type { Scene } from "../types";
import { STATUS, statusBarTooltip, statusSegments } from "./rules";

export function StatusBar({ scenes }: { scenes: Pick<Scene, "status">[] }) {
  const segments = statusSegments(scenes);
  if (segments.length === 0) return null;
  return (
    <div className="status-bar" title={statusBarTooltip(segments)}>
      {segments.map((s) => (
        <span
          key={s.status}
          className="status-bar__segment"
          style={{ width: `${s.percent}%`, background: `var(${STATUS[s.status]!.variable})` }}
        />
      ))}
    </div>
  );
}
