// Shown while the core builds the new project from the chapters.
export function CreatingStep() {
  return (
    <section className="import-center" aria-label="Creating project">
      <span className="spinner import-center__spinner" aria-hidden="true" />
      <h2 className="import-step__title">Creating project...</h2>
      <p className="import-step__text">Setting up book structure and writing manuscript files</p>
    </section>
  );
}
