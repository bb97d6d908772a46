// A ring in the composer's footer showing how full the model's context is.
import { useState } from "react";
import { useChatStore } from "./chatStore";
import { usageView } from "./contextUsage";

const SIZE = 14;
const STROKE = 2.5;

export function ContextIndicator() {
  const usage = useChatStore((s) => s.contextUsage);
  const [pinned, setPinned] = useState(false);
  const [hover, setHover] = useState(false);
  if (!usage) return null;
  const view = usageView(usage);
  const radius = (SIZE - STROKE) / 2;
  const length = 2 * Math.PI * radius;
  return (
    <span
      className={`chat-context chat-context--${view.level}`}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      <button
        type="button"
        className="chat-context__ring"
        aria-label={view.tip}
        onClick={() => setPinned(!pinned)}
      >
        <svg width={SIZE} height={SIZE} viewBox={`0 0 ${SIZE} ${SIZE}`}>
          <circle
            cx={SIZE / 2}
            cy={SIZE / 2}
            r={radius}
            fill="none"
            strokeWidth={STROKE}
            className="chat-context__track"
          />
          <circle
            cx={SIZE / 2}
            cy={SIZE / 2}
            r={radius}
            fill="none"
            strokeWidth={STROKE}
            className="chat-context__fill"
            strokeDasharray={`${(length * view.percent) / 100} ${length}`}
            transform={`rotate(-90 ${SIZE / 2} ${SIZE / 2})`}
          />
        </svg>
      </button>
      {(pinned || hover) && (
        <span className="chat-context__tip" role="tooltip">
          {view.tip}
        </span>
      )}
    </span>
  );
}
