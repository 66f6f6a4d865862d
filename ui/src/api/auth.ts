// Sign-in, registration, e-mail verification and password reset against the
// vendor: passwords leave the page only encrypted under the server's key.
import { plainRequest, type Envelope } from "./client";
import type { User } from "../domain/account";

export const PASSWORD_KEY_UNAVAILABLE = "Password public key unavailable";

interface PublicKey {
  publicKey: string;
  keyId: string;
}

let keyRequest: Promise<PublicKey> | null = null;

/// The server's password key, asked for once per page life.
export function passwordPublicKey(): Promise<PublicKey> {
  keyRequest ??= plainRequest<{ publicKey?: unknown; keyId?: unknown }>("/auth/password-public-key", { method: "GET" }).then((answer) => {
    const data = answer.success ? answer.data : null;
    if (!data || typeof data.publicKey !== "string" || !data.publicKey || typeof data.keyId !== "string" || !data.keyId) {
      keyRequest = null;
      throw new Error(PASSWORD_KEY_UNAVAILABLE);
    }
    return { publicKey: data.publicKey, keyId: data.keyId };
  });
  return keyRequest;
}

export function resetPasswordKey() {
  keyRequest = null;
}

function pemBytes(pem: string): ArrayBuffer {
  const body = pem.replace(/-----[^-]+-----/g, "").replace(/\s+/g, "");
  const raw = atob(body);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes.buffer;
}

function base64(buffer: ArrayBuffer): string {
  const bytes = new Uint8Array(buffer);
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text);
}

/// RSA-OAEP with SHA-256 under the SPKI key, Base64.
export async function encryptPassword(pem: string, password: string): Promise<string> {
  const key = await crypto.subtle.importKey("spki", pemBytes(pem), { name: "RSA-OAEP", hash: "SHA-256" }, false, ["encrypt"]);
  return base64(await crypto.subtle.encrypt({ name: "RSA-OAEP" }, key, new TextEncoder().encode(password)));
}

async function encrypted(fields: Record<string, string>): Promise<Record<string, string>> {
  const key = await passwordPublicKey();
  const out: Record<string, string> = { passwordKeyId: key.keyId };
  for (const [name, value] of Object.entries(fields)) out[name] = await encryptPassword(key.publicKey, value);
  return out;
}

// ---- the user record

/// Unix milliseconds from a number or a date text (a blank read as "T").
export function readTime(value: unknown): number | undefined {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value !== "string" || value.trim() === "") return undefined;
  const ms = Date.parse(value.trim().replace(" ", "T"));
  return Number.isNaN(ms) ? undefined : ms;
}

// Untyped: the vendor's user JSON before this guard reads it.
export function normalizeUser(raw: any): User | null {
  if (!raw || typeof raw !== "object") return null;
  const user: User = { ...raw };
  if (user.id !== undefined && user.id !== null) user.id = String(user.id);
  for (const field of ["lastLoginAt", "createdAt"] as const) {
    const ms = readTime(raw[field]);
    if (ms === undefined) delete user[field];
    else user[field] = ms;
  }
  return user;
}

// ---- validation

export interface AuthFields {
  email?: string;
  password?: string;
  confirmPassword?: string;
  verificationCode?: string;
}
export type FieldErrors = Partial<Record<keyof AuthFields, string>>;

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/// The first failing rule of each field the form has, in the fixed order;
/// only the first message is reported.
export function validateAuth(fields: AuthFields): FieldErrors {
  const email = fields.email?.trim();
  if (fields.email !== undefined) {
    if (!email) return { email: "enterEmailRequired" };
    if (!EMAIL.test(email)) return { email: "invalidEmail" };
  }
  if (fields.password !== undefined && fields.password === "") return { password: "enterPasswordRequired" };
  if (fields.confirmPassword !== undefined) {
    if (fields.confirmPassword === "") return { confirmPassword: "enterConfirmPasswordRequired" };
    if (fields.confirmPassword !== fields.password) return { confirmPassword: "passwordNotMatch" };
  }
  if (fields.verificationCode !== undefined) {
    const code = fields.verificationCode.trim();
    if (code === "") return { verificationCode: "enterVerificationCodeRequired" };
    if (!/^\d{6}$/.test(code)) return { verificationCode: "invalidEmailVerificationCode" };
  }
  return {};
}

// ---- the calls

export async function login(email: string, password: string, forceTakeover = false): Promise<Envelope> {
  const body: Record<string, unknown> = { email: email.trim(), ...(await encrypted({ encryptedPassword: password })) };
  if (forceTakeover) body.forceTakeover = true;
  return plainRequest("/auth/login", { method: "POST", body });
}

export async function register(email: string, password: string, confirm: string): Promise<Envelope> {
  return plainRequest("/auth/register", {
    method: "POST",
    body: { email: email.trim(), ...(await encrypted({ encryptedPassword: password, encryptedConfirmPassword: confirm })) },
  });
}

export function resendVerificationCode(email: string) {
  return plainRequest("/auth/resend-verification-code", { method: "POST", body: { email: email.trim() } });
}

export function verifyEmail(email: string, code: string) {
  return plainRequest("/auth/verify-email", { method: "POST", body: { email: email.trim(), verificationCode: code.trim() } });
}

export function forgotPassword(email: string) {
  return plainRequest("/auth/forgot-password", { method: "POST", body: { email: email.trim() } });
}

export async function resetPassword(email: string, code: string, password: string, confirm: string): Promise<Envelope> {
  return plainRequest("/auth/reset-password", {
    method: "POST",
    body: {
      email: email.trim(),
      verificationCode: code.trim(),
      ...(await encrypted({ encryptedPassword: password, encryptedConfirmPassword: confirm })),
    },
  });
}
