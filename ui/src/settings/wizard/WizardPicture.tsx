// The four pictures of the setup wizard, drawn in the theme's colours.
import type { ReactElement } from "react";

const ACCENT = { fill: "var(--accent)" };
const SOFT = { fill: "var(--accent-muted)" };
const SURFACE = { fill: "var(--surface-raised)", stroke: "var(--border)", strokeWidth: 2 };
const LINE = { fill: "none", stroke: "var(--text-muted)", strokeWidth: 2.5, strokeLinecap: "round" as const };
const VIOLET = { fill: "#8b5cf6" };

const spark = (x: number, y: number, r: number, style = ACCENT) => (
  <path
    key={`${x},${y}`}
    style={style}
    d={`M${x} ${y - r}l${r * 0.28} ${r * 0.72} ${r * 0.72} ${r * 0.28}-${r * 0.72} ${r * 0.28}-${r * 0.28} ${r * 0.72}-${r * 0.28}-${r * 0.72}-${r * 0.72}-${r * 0.28} ${r * 0.72}-${r * 0.28}z`}
  />
);

const PICTURES: Record<1 | 2 | 3 | 4, { alt: string; body: ReactElement }> = {
  1: {
    alt: "An open book with a quill beside it",
    body: (
      <>
        <ellipse cx="240" cy="120" rx="150" ry="8" style={SOFT} />
        <path style={SURFACE} d="M240 40c-30-14-70-16-110-8v82c40-8 80-6 110 8z" />
        <path style={SURFACE} d="M240 40c30-14 70-16 110-8v82c-40-8-80-6-110 8z" />
        <path {...LINE} d="M150 52c25-4 50-2 72 6M150 68c25-4 50-2 72 6M150 84c25-4 50-2 72 6" />
        <path {...LINE} d="M258 58c22-8 47-10 72-6M258 74c22-8 47-10 72-6M258 90c22-8 47-10 72-6" />
        <path style={ACCENT} d="M392 18c-22 10-40 34-48 62l6 2c10-24 26-44 42-64z" />
        <path {...LINE} d="M346 80l-6 18" />
        {[spark(112, 30, 9), spark(96, 70, 5, VIOLET), spark(420, 70, 7, VIOLET)]}
      </>
    ),
  },
  2: {
    alt: "A speech bubble lit by the spark of an idea",
    body: (
      <>
        <ellipse cx="240" cy="120" rx="130" ry="8" style={SOFT} />
        <path
          style={SURFACE}
          d="M150 30h120a16 16 0 0 1 16 16v40a16 16 0 0 1-16 16h-80l-24 18v-18h-16a16 16 0 0 1-16-16V46a16 16 0 0 1 16-16z"
        />
        <path {...LINE} d="M160 56h90M160 74h60" />
        <circle cx="322" cy="56" r="26" style={ACCENT} />
        <path style={{ fill: "var(--surface-raised)" }} d="M314 86h16v12h-16z" />
        <path {...LINE} d="M322 14v-6M352 26l5-4M292 26l-5-4M360 56h6M278 56h6" />
        {[spark(380, 96, 9, VIOLET), spark(118, 22, 7), spark(408, 40, 5)]}
      </>
    ),
  },
  3: {
    alt: "A computer linked to an AI service",
    body: (
      <>
        <ellipse cx="240" cy="120" rx="170" ry="8" style={SOFT} />
        <rect x="92" y="36" width="108" height="68" rx="8" style={SURFACE} />
        <path {...LINE} d="M80 112h132M108 56h60M108 72h40" />
        <circle cx="352" cy="70" r="36" style={SURFACE} />
        <circle cx="340" cy="64" r="5" style={ACCENT} />
        <circle cx="364" cy="64" r="5" style={ACCENT} />
        <path {...LINE} d="M340 82c8 6 16 6 24 0M352 34v-10" />
        <circle cx="352" cy="20" r="4" style={VIOLET} />
        <path {...LINE} strokeDasharray="2 10" d="M214 70h98" />
        <circle cx="263" cy="70" r="9" style={ACCENT} />
      </>
    ),
  },
  4: {
    alt: "A path leading to a flag under a rising sun",
    body: (
      <>
        <circle cx="320" cy="80" r="40" style={SOFT} />
        <circle cx="320" cy="80" r="24" style={ACCENT} />
        <path style={{ fill: "var(--bg)" }} d="M0 80h480v60H0z" />
        <path {...LINE} d="M60 80h360" />
        <path style={SURFACE} d="M224 80h32l60 50H164z" />
        <path {...LINE} strokeDasharray="8 8" d="M240 86v42" />
        <path {...LINE} d="M252 80V30" />
        <path style={VIOLET} d="M252 30l30 9-30 9z" />
        {[spark(130, 40, 8, VIOLET), spark(400, 30, 6), spark(96, 64, 5)]}
      </>
    ),
  },
};

export function WizardPicture({ n }: { n: 1 | 2 | 3 | 4 }) {
  const { alt, body } = PICTURES[n];
  return (
    <svg className="wizard-picture" viewBox="0 0 480 140" role="img" aria-label={alt}>
      {body}
    </svg>
  );
}
