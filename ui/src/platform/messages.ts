// The bridge's wire messages, shared by every transport.

export type AppErrorObject = { type: string; message: string };

/** What a failed command rejects with: the core's error object or a plain text. */
export type CommandFailure = AppErrorObject | string;

/** `bytes` names the arguments that travel as base64 text; the core reads them as bytes. */
export type InvokeMessage = {
  kind: "invoke";
  id: number;
  cmd: string;
  args: Record<string, unknown>;
  bytes?: string[];
};
export type EmitMessage = { kind: "emit"; event: string; payload: unknown; target: string | null };
export type OutgoingMessage = InvokeMessage | EmitMessage;

/** A result of raw bytes comes as base64 text in `bytes` in place of `value`. */
export type ResultMessage =
  | { kind: "result"; id: number; ok: true; value: unknown }
  | { kind: "result"; id: number; ok: true; bytes: string }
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
