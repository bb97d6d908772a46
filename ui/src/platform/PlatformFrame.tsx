// The host's share of every window: the menu bar and the dialogs that the
// browser draws in the page. The desktop host has native ones of both.
import { type ReactNode, useEffect, useState } from "react";
import { DISCONNECTED } from "./bridge";
import { isConnected, onDisconnect } from "./core";
import { isDesktop } from "./host";
import { useDialogQueue } from "./dialogRequests";
import { Overlay } from "../shell/focus/Overlay";
import { FileDialog } from "./FileDialog";
import { MenuBar } from "./MenuBar";
import { MessageBox } from "./MessageBox";
import "./platform.css";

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
        yes={request.yes}
        no={request.no}
        destructive={request.destructive}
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

/** Without it, a page whose core stopped (or whose label another page took) would ignore every click. */
function ConnectionLost() {
  const [connected, setConnected] = useState(isConnected);
  useEffect(() => onDisconnect(() => setConnected(false)), []);
  if (connected) return null;
  return (
    <Overlay>
      <div className="dialog" role="alertdialog" aria-modal="true" aria-labelledby="connection-lost-title">
        <h2 id="connection-lost-title" className="dialog__title">
          {DISCONNECTED}
        </h2>
        <p className="dialog__text">
          Tolvan may have stopped, or this window was opened again in another tab. Reload when Tolvan is
          running again.
        </p>
        <div className="dialog__buttons">
          <button type="button" className="button button--primary" onClick={() => location.reload()}>
            Reload
          </button>
        </div>
      </div>
    </Overlay>
  );
}

export function PlatformFrame({ children }: { children: ReactNode }) {
  const desktop = isDesktop();
  return (
    <div className="platform-frame">
      {!desktop && <MenuBar />}
      <div className="platform-frame__content">{children}</div>
      {!desktop && <PageDialogs />}
      {!desktop && <ConnectionLost />}
    </div>
  );
}
