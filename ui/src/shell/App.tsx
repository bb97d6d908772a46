import { useEffect, useState } from "react";
import { invoke } from "../platform";

export function App() {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    invoke<string>("get_app_version").then(setVersion, () => setVersion(null));
  }, []);

  return (
    <main>
      <h1>Tolvan</h1>
      <p data-testid="app-version">{version ?? ""}</p>
    </main>
  );
}
