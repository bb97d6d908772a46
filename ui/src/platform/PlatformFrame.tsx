// The host's share of every window: the menu bar and the dialogs that the
// browser draws in the page. The desktop host has native ones of both.
import type { ReactNode } from "react";
import { isDesktop } from "./host";
import { useDialogQueue } from "./dialogRequests";
import { FileDialog } from "./FileDialog";
import { MenuBar } from "./MenuBar";
import { MessageBox } from "./MessageBox";

function PageDialogs() {
  const request = useDialogQueue((s) => s.queue[0]);
  const shift = useDialogQueue((s) => s.shift);
  if (!request) return null;
  if (request.kind === "message")
    return (
      <MessageBox
        title={request.title}
        message={request.message}
        level={request.level}
        buttons={request.buttons}
        onAnswer={(yes) => {
          shift();
          request.resolve(yes);
        }}
      />
    );
  return (
    <FileDialog
      key={request.id}
      mode={request.kind}
      title={request.title}
      filters={request.filters}
      defaultPath={request.defaultPath}
      onDone={(path) => {
        shift();
        request.resolve(path);
      }}
    />
  );
}

export function PlatformFrame({ children }: { children: ReactNode }) {
  const desktop = isDesktop();
  return (
    <div className="platform-frame">
      {!desktop && <MenuBar />}
      <div className="platform-frame__content">{children}</div>
      {!desktop && <PageDialogs />}
    </div>
  );
}
