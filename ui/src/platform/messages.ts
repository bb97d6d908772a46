// The bridge's wire messages, shared by every transport.

export type AppErrorObject = { type: string; message: string };

/** What a failed command rejects with: the core's error object or a plain text. */
export type CommandFailure = AppErrorObject | string;

export type InvokeMessage = { kind: "invoke"; id: number; cmd: string; args: Record<string, unknown> };
export type EmitMessage = { kind: "emit"; event: string; payload: unknown; target: string | null };
export type OutgoingMessage = InvokeMessage | EmitMessage;

export type ResultMessage =
  | { kind: "result"; id: number; ok: true; value: unknown }
  | { kind: "result"; id: number; ok: false; error: CommandFailure };
export type ChannelMessage = { kind: "channel"; channel: number; message: unknown };
export type EventMessage = { kind: "event"; event: string; payload: unknown };
export type IncomingMessage = ResultMessage | ChannelMessage | EventMessage;

export function isAppError(value: unknown): value is AppErrorObject {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as AppErrorObject).type === "string" &&
    typeof (value as AppErrorObject).message === "string"
  );
}

/** A transport carries serialised messages to the core and hands back what arrives. */
export interface Transport {
  send(text: string): void;
  onReceive(handler: (text: string) => void): void;
  /** Called once when the core can no longer be reached; a desktop page never loses it. */
  onClose?(handler: () => void): void;
}
