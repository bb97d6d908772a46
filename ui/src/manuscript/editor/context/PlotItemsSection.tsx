// The plot items still open at this point of the book, and where each began
// and was paid off.
import { useCanonStore } from "../../../world/canonStore";
import type { Item } from "../../../world/types";
import type { Chapter, Scene } from "../../types";
import { type PlotItem, sceneLabel } from "./sceneContext";

type Props = {
  projectId: string;
  sceneId: string;
  plotItems: PlotItem[];
  chapters: Chapter[];
  scenes: Scene[];
};

export function PlotItemsSection({ projectId, sceneId, plotItems, chapters, scenes }: Props) {
  const resolveHere = (item: Item) => {
    const { id, featured_image: _image, ...fields } = item;
    void useCanonStore.getState().updateItem(projectId, id, { ...fields, resolved_in_scene_id: sceneId });
  };
  return (
    <ul className="plot-items">
      {plotItems.map(({ item, introducedAt, state }) => (
        <li key={item.id} className="plot-item">
          <div className="plot-item__head">
            <span className="plot-item__name">{item.name || "Untitled"}</span>
            {item.item_type && <span className="category-badge">{item.item_type}</span>}
            <span
              className={`category-badge category-badge--${state === "Unresolved" ? "warning" : "success"}`}
            >
              {state}
            </span>
          </div>
          {introducedAt !== sceneId && (
            <p className="plot-item__line">Introduced: {sceneLabel(introducedAt, chapters, scenes)}</p>
          )}
          {item.resolved_in_scene_id && (
            <p className="plot-item__line">
              Resolved: {sceneLabel(item.resolved_in_scene_id, chapters, scenes)}
            </p>
          )}
          {state === "Unresolved" && (
            <button type="button" className="link" onClick={() => resolveHere(item)}>
              Resolve in this scene
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}
