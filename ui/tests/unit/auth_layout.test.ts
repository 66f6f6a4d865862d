import { flushPromises, mount } from "@vue/test-utils";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { i18n } from "../../src/i18n";
import { useAppStore } from "../../src/stores/app";
import { useToasts } from "../../src/stores/toasts";
import { freshSignInPage } from "./sign_in_page";

const login = vi.fn();
vi.mock("../../src/api/auth", async (original) => ({ ...(await original<object>()), login: (...a: unknown[]) => login(...a) }));
const { default: AuthLayout } = await import("../../src/shell/AuthLayout.vue");

function body() {
  return document.body.textContent ?? "";
}

beforeEach(() => {
  freshSignInPage();
  login.mockReset();
});

async function submit(wrapper: ReturnType<typeof mount>, email: string, password: string) {
  await wrapper.get("[data-testid=auth-email]").setValue(email);
  await wrapper.get("[data-testid=auth-password]").setValue(password);
  await wrapper.get("[data-testid=auth-form]").trigger("submit");
  await flushPromises();
}

describe("sign-in page", () => {
  it("refuses a bad address before any request and clears the message when the field is edited", async () => {
    const wrapper = mount(AuthLayout, { global: { plugins: [i18n] }, attachTo: document.body });
    await submit(wrapper, "host@nowhere", "pw");
    expect(wrapper.get("[data-testid=error-email]").text()).toBe("That email address does not look right");
    expect(login).not.toHaveBeenCalled();
    await wrapper.get("[data-testid=auth-email]").setValue("host@example.com");
    expect(wrapper.find("[data-testid=error-email]").exists()).toBe(false);
    wrapper.unmount();
  });

  it("offers the takeover for a session on another device and repeats the login with forceTakeover", async () => {
    login
      .mockResolvedValueOnce({
        success: false,
        errorCode: 40901,
        data: { deviceName: "Studio PC", lastActiveSecondsAgo: 42, collecting: true, collectingRooms: ["@a", "@b"] },
      })
      .mockResolvedValueOnce({ success: true, data: { id: 9, email: "host@example.com", accessToken: "at", refreshToken: "rt" } });
    const wrapper = mount(AuthLayout, { global: { plugins: [i18n] }, attachTo: document.body });
    await submit(wrapper, " host@example.com ", "pw");
    expect(body()).toContain("Studio PC");
    expect(body()).toContain("42s ago");
    expect(body()).toContain("That device is collecting @a, @b; signing it out stops the collection.");
    (document.querySelector("[data-testid=takeover-confirm]") as HTMLElement).click();
    await flushPromises();
    expect(login.mock.calls).toEqual([
      ["host@example.com", "pw", false],
      ["host@example.com", "pw", true],
    ]);
    expect(useAppStore().user).toMatchObject({ id: "9", accessToken: "at" });
    expect(wrapper.emitted("success")).toHaveLength(1);
    wrapper.unmount();
  });

  it("shows the server's refusal, else the fixed text, and the network text for a thrown error", async () => {
    const wrapper = mount(AuthLayout, { global: { plugins: [i18n] }, attachTo: document.body });
    login.mockResolvedValueOnce({ success: false, error: "Invalid email or password" });
    await submit(wrapper, "host@example.com", "pw");
    const texts = () => useToasts().toasts.map((t) => t.text);
    expect(texts()).toEqual(["Invalid email or password"]);
    login.mockRejectedValueOnce(new Error("Password public key unavailable"));
    await submit(wrapper, "host@example.com", "pw");
    expect(texts()).toEqual(["Invalid email or password", "Network hiccup — please try again shortly"]);
    expect(useAppStore().user).toBeNull();
    wrapper.unmount();
  });
});
