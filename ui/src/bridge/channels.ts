// The channel table: every command and event the pages reach, in one place.
import table from "./channels.json";

export type ArgForm =
  | "titleAndPayload"
  | "payloadAndRoom"
  | "room"
  | "anchorId"
  | "value"
  | "giftsAndVotes"
  | "result";

export interface CommandChannel {
  group: string;
  method: string;
  channel: string;
  keys: string[];
  form?: ArgForm;
}

export interface EventChannel {
  group: string;
  method: string;
  event: string;
}

export const GROUPS: readonly string[] = table.groups;
export const COMMAND_CHANNELS = table.commands as CommandChannel[];
export const EVENT_CHANNELS: readonly EventChannel[] = table.events;

export function channelToCommand(channel: string): string {
  return channel.replaceAll("-", "_");
}

/// The argument object a method sends, from the arguments it was given.
// The method's own arguments, whose shapes api_types.ts gives per method;
// here only the few keys a form lifts out are read.
type FormArgument = { title?: unknown; gifts?: unknown; votes?: unknown } | null | undefined;

export function commandArgs(entry: CommandChannel, first: unknown, second: unknown): Record<string, unknown> {
  const lifted = first as FormArgument;
  switch (entry.form) {
    case "titleAndPayload":
      return { title: lifted?.title, payload: first };
    case "payloadAndRoom":
      return { payload: first, room: second ?? null };
    case "room":
      return { room: first ?? null };
    case "anchorId":
      return { payload: { anchorId: first } };
    case "value":
      return { value: first };
    case "giftsAndVotes":
      return { payload: lifted?.gifts, votes: lifted?.votes };
    case "result":
      return { payload: { result: first } };
    default:
      return entry.keys.length === 0 ? {} : { payload: first };
  }
}
