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
export function commandArgs(entry: CommandChannel, first: any, second: any): Record<string, unknown> {
  switch (entry.form) {
    case "titleAndPayload":
      return { title: first?.title, payload: first };
    case "payloadAndRoom":
      return { payload: first, room: second ?? null };
    case "room":
      return { room: first ?? null };
    case "anchorId":
      return { payload: { anchorId: first } };
    case "value":
      return { value: first };
    case "giftsAndVotes":
      return { payload: first?.gifts, votes: first?.votes };
    case "result":
      return { payload: { result: first } };
    default:
      return entry.keys.length === 0 ? {} : { payload: first };
  }
}
