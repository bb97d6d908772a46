// The read-only reference window of one story-world entity: its picture,
// fields and timeline knowledge as plain text, read again whenever the window
// gains the focus, so edits made in the main window show at once.
import { type ReactNode, useEffect, useRef, useState } from "react";
import { answerWindowRequests, assetUrl, closeOwnWindow, onWindowFocus } from "../platform";
import { useAppearance } from "../shell/appearance";
import { stripMarkdown } from "../shell/stripMarkdown";
import {
  aliasLine,
  loadReference,
  readReferenceQuery,
  type Reference,
  type ReferenceLoad,
} from "./entityReference";
import type { KnowledgeEntry } from "./timelineTypes";
import "./world.css";

export function EntityRefWindow() {
  useAppearance();
  const [loaded, setLoaded] = useState<ReferenceLoad | null>(null);
  // An error, once shown, stays for the window's lifetime.
  const failed = useRef(false);

  useEffect(() => {
    const query = readReferenceQuery(window.location.search);
    let live = true;
    const load = async () => {
      if (failed.current) return;
      const next = await loadReference(query);
      if (!live || failed.current) return;
      if ("error" in next) failed.current = true;
      setLoaded(next);
    };
    void load();
    const stops = [onWindowFocus(() => void load()), answerWindowRequests()];
    // A window with a transparent title bar: Escape and the close button are its way out.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) void closeOwnWindow();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      live = false;
      stops.forEach((stop) => stop());
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  const name = loaded && "reference" in loaded ? loaded.reference.record.name : "";
  return (
    // The window's one scrolling region: it takes the focus, so the keys scroll it.
    <main className="reference-window" tabIndex={0} aria-label={name ? `Reference: ${name}` : "Reference"}>
      <button
        type="button"
        className="icon-button reference-window__close"
        title="Close reference (Esc)"
        aria-label="Close reference"
        onClick={() => void closeOwnWindow()}
      >
        ✕
      </button>
      {loaded === null ? (
        <p className="reference-window__status">Loading...</p>
      ) : "error" in loaded ? (
        <p className="reference-window__status">{loaded.error}</p>
      ) : (
        <ReferenceBody reference={loaded.reference} baseDir={loaded.baseDir} />
      )}
    </main>
  );
}

const plain = (text: string) => stripMarkdown(text);

function Row({ label, value }: { label: string; value: string }) {
  if (!value) return null;
  return (
    <div className="reference-window__row">
      <h3>{label}</h3>
      <p>{plain(value)}</p>
    </div>
  );
}

function Section({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section className="reference-window__section">
      <h2>{title}</h2>
      {children}
    </section>
  );
}

function Knowledge({ entries }: { entries: KnowledgeEntry[] }) {
  if (entries.length === 0) return null;
  return (
    <Section title="Timeline Knowledge">
      {entries.map((k) => (
        <div key={k.id} className="reference-window__knowledge">
          <h3>
            {k.timeline_name ? `${k.timeline_name} › ` : ""}
            {k.event_name || "Unknown event"}
          </h3>
          <p>{plain(k.content)}</p>
        </div>
      ))}
    </Section>
  );
}

function Header({
  name,
  badge,
  picture,
  children,
}: {
  name: string;
  badge: string;
  picture: ReactNode;
  children?: ReactNode;
}) {
  return (
    <header className="reference-window__header">
      {picture}
      <h1>{plain(name)}</h1>
      {badge && <span className="category-badge">{badge}</span>}
      {children}
    </header>
  );
}

function ReferenceBody({ reference: ref, baseDir }: { reference: Reference; baseDir: string }) {
  const picture = (image: string, name: string, wide = false) =>
    image && baseDir ? (
      <img
        className={
          wide ? "reference-window__picture reference-window__picture--wide" : "reference-window__picture"
        }
        src={assetUrl(`${baseDir}/${image}`)}
        alt={name}
      />
    ) : null;

  switch (ref.kind) {
    case "character": {
      const c = ref.record;
      const aka = aliasLine(c.aliases);
      return (
        <article data-entity-type="character">
          <Header name={c.name} badge={c.role} picture={picture(c.featured_image, c.name)}>
            {aka && <p className="reference-window__aka">{aka}</p>}
          </Header>
          <Section title="Profile">
            <Row label="Description" value={c.description} />
            <Row label="Appearance" value={c.appearance} />
            <Row label="Personality" value={c.personality} />
            <Row label="Speaking Style" value={c.speaking_style} />
          </Section>
          <Section title="Background">
            <Row label="Backstory" value={c.backstory} />
            <Row label="Motivations & Beliefs" value={c.goals} />
          </Section>
          <Section title="Traits">
            <Row label="Strengths" value={c.strengths} />
            <Row label="Weaknesses" value={c.weaknesses} />
          </Section>
          {c.arc_notes && (
            <Section title="Arc & Themes">
              <p>{plain(c.arc_notes)}</p>
            </Section>
          )}
          <Knowledge entries={ref.knowledge} />
        </article>
      );
    }
    case "location": {
      const l = ref.record;
      return (
        <article data-entity-type="location">
          <Header name={l.name} badge={l.location_type} picture={picture(l.featured_image, l.name)} />
          <Section title="Details">
            <Row label="Description" value={l.description} />
            <Row label="Mood & Atmosphere" value={l.mood} />
            <Row label="Sensory Details" value={l.sensory} />
            <Row label="History" value={l.history} />
          </Section>
          <Knowledge entries={ref.knowledge} />
        </article>
      );
    }
    case "item": {
      const i = ref.record;
      return (
        <article data-entity-type="item">
          <Header name={i.name} badge={i.item_type} picture={picture(i.featured_image, i.name)} />
          <Section title="Details">
            <Row label="Description" value={i.description} />
            <Row label="Created" value={i.created_date} />
            <Row label="Provenance" value={i.provenance} />
            <Row label="Significance" value={i.significance} />
          </Section>
          <Knowledge entries={ref.knowledge} />
        </article>
      );
    }
    case "world_entry": {
      const w = ref.record;
      return (
        <article data-entity-type="world_entry">
          {picture(w.featured_image, w.name, true)}
          <Header name={w.name} badge={w.category} picture={null} />
          {w.content ? (
            <p className="reference-window__content">{plain(w.content)}</p>
          ) : (
            <p className="reference-window__hint">
              No content added yet. Edit this entry from World Building.
            </p>
          )}
        </article>
      );
    }
    case "event": {
      const e = ref.record;
      return (
        <article data-entity-type="event">
          <Header name={e.name} badge={e.is_shared ? "Shared" : ""} picture={null}>
            {ref.timelineName && <p className="reference-window__aka">Timeline: {ref.timelineName}</p>}
          </Header>
          <Section title="Description">
            {e.description ? (
              <p>{plain(e.description)}</p>
            ) : (
              <p className="reference-window__hint">
                No description added yet. Edit this event from the workspace sidebar.
              </p>
            )}
          </Section>
        </article>
      );
    }
  }
}
