// The image picker as a story-bible form embeds it, wired to the page's working copy.
import { EntityImagePicker, type ImageEntityType } from "./EntityImagePicker";

type Page = {
  projectId: string | null;
  baseDir: string | null;
  draft: { id: string; featured_image?: string } | null;
  setImage: (path: string) => void;
};

export function FeaturedImage({ page, entityType }: { page: Page; entityType: ImageEntityType }) {
  if (!page.projectId || !page.draft) return null;
  return (
    <EntityImagePicker
      projectId={page.projectId}
      entityType={entityType}
      entityId={page.draft.id}
      featuredImage={page.draft.featured_image ?? ""}
      baseDir={page.baseDir}
      onChange={page.setImage}
    />
  );
}
