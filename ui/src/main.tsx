// Starts the interface: the read-only entity reference window for `?ref=1`,
// otherwise the application inside the error boundary.
import { StrictMode, Suspense, lazy } from "react";
import { createRoot } from "react-dom/client";
import "./styles/fonts";
import "./styles/tokens.css";
import "./styles/base.css";
import "./shell/widgets/widgets.css";
import { ErrorBoundary } from "./shell/ErrorBoundary";
import { initStrings } from "./shell/strings";

initStrings("en");

const isReference = new URLSearchParams(window.location.search).get("ref") === "1";
const App = lazy(() => import("./shell/App").then((m) => ({ default: m.App })));
const EntityRefWindow = lazy(() =>
  import("./world/EntityRefWindow").then((m) => ({ default: m.EntityRefWindow })),
);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Suspense fallback={null}>
      {isReference ? (
        <EntityRefWindow />
      ) : (
        <ErrorBoundary>
          <App />
        </ErrorBoundary>
      )}
    </Suspense>
  </StrictMode>,
);
