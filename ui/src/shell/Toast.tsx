import { Icon } from "./Icon";
import { useToastStore } from "./toastStore";

export function Toast() {
  const message = useToastStore((s) => s.message);
  const dismiss = useToastStore((s) => s.dismiss);
  if (!message) return null;
  return (
    <div className="toast" role="status">
      <Icon name="check" size={16} />
      <span>{message}</span>
      <button type="button" className="toast__close" aria-label="Dismiss" onClick={dismiss}>
        ✕
      </button>
    </div>
  );
}
