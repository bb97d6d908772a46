// Catches a rendering failure anywhere below and offers a way on.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { openExternal } from "../platform";
import "./errorBoundary.css";

// The maker's feedback form, opened by "Report This Issue".
export const FEEDBACK_FORM_URL = "https://tolvan.app/feedback";

type Props = { children: ReactNode };
type State = { error: unknown; hasError: boolean; componentStack: string | null; copied: boolean };

export function errorDetails(error: unknown, componentStack: string | null): string {
  let text: string;
  if (error instanceof Error) {
    const head = error.message || error.name || "Unknown error";
    text = error.stack ? `${head}\n${error.stack}` : head;
  } else if (typeof error === "string") {
    text = error;
  } else {
    text = error === undefined || error === null ? "" : String(error);
  }
  const parts = [text];
  if (componentStack) parts.push(`Component stack:\n${componentStack}`);
  const joined = parts.filter((p) => p !== "").join("\n");
  return joined === "" ? "An unknown error occurred." : joined;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, hasError: false, componentStack: null, copied: false };
  private copiedTimer: ReturnType<typeof setTimeout> | null = null;

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, hasError: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Uncaught error:", error, info.componentStack);
    this.setState({ componentStack: info.componentStack ?? null });
  }

  componentWillUnmount(): void {
    if (this.copiedTimer) clearTimeout(this.copiedTimer);
  }

  private report = async () => {
    const details = errorDetails(this.state.error, this.state.componentStack);
    try {
      await navigator.clipboard.writeText(details);
      this.setState({ copied: true });
      this.copiedTimer = setTimeout(() => this.setState({ copied: false }), 2000);
    } catch {
      // Without the clipboard the form still opens.
    }
    await openExternal(FEEDBACK_FORM_URL);
  };

  render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    return (
      <div className="error-boundary">
        <div className="error-card" role="alert">
          <div className="error-card__icon" aria-hidden="true">
            ⚠
          </div>
          <h1 className="error-card__title">Something went wrong</h1>
          <p className="error-card__text">
            An unexpected error occurred. You can try dismissing this to continue, or restart the app if the
            problem persists.
          </p>
          <details className="error-card__details">
            <summary>Error details</summary>
            <pre>{errorDetails(this.state.error, this.state.componentStack)}</pre>
          </details>
          <div className="error-card__buttons">
            <button
              type="button"
              className="button"
              onClick={() => this.setState({ error: null, hasError: false, componentStack: null })}
            >
              Try to Continue
            </button>
            <button type="button" className="button button--primary" onClick={() => window.location.reload()}>
              Restart App
            </button>
          </div>
          <button type="button" className="button button--small error-card__report" onClick={this.report}>
            Report This Issue
          </button>
          <p className="error-card__hint">
            {this.state.copied
              ? "Copied! Opening form…"
              : "Copies the error details to your clipboard and opens the feedback form."}
          </p>
        </div>
      </div>
    );
  }
}
