// The one dialog frame and the one verification-code field.
import { flushPromises, mount } from "@vue/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { defineComponent, h, ref } from "vue";
import AppDialog from "../../src/components/AppDialog.vue";
import VerificationCodeField from "../../src/components/VerificationCodeField.vue";
import { i18n, setLocale } from "../../src/i18n";

const panel = () => document.body.querySelector<HTMLElement>("[role=dialog]");

afterEach(() => {
  document.body.innerHTML = "";
});

function host(props: Record<string, unknown>, slots: Record<string, () => unknown> = {}) {
  const open = ref(true);
  const closed: boolean[] = [];
  const Host = defineComponent(() => () =>
    h(
      AppDialog,
      {
        open: open.value,
        "onUpdate:open": (v: boolean) => {
          closed.push(v);
          open.value = v;
        },
        ...props,
      },
      slots,
    ),
  );
  const wrapper = mount(Host, { attachTo: document.body, global: { plugins: [i18n] } });
  return { wrapper, open, closed };
}

describe("the dialog frame", () => {
  it("shows title, description, body and actions, and hands attributes to the panel", async () => {
    host(
      { title: "Delete room", description: "It cannot be undone", class: "room-dialog", "data-testid": "room-delete-dialog" },
      { default: () => h("p", { class: "body" }, "Body"), actions: () => h("button", { class: "yes" }, "Yes") },
    );
    await flushPromises();
    const el = panel()!;
    expect(el.getAttribute("data-testid")).toBe("room-delete-dialog");
    expect(el.classList.contains("dialog")).toBe(true);
    expect(el.classList.contains("room-dialog")).toBe(true);
    expect(el.querySelector(".dialog-title")?.textContent).toBe("Delete room");
    const description = el.querySelector(".muted")!;
    expect(description.textContent).toBe("It cannot be undone");
    expect(el.getAttribute("aria-describedby")).toBe(description.id);
    expect(el.querySelector(".body")?.textContent).toBe("Body");
    expect(el.querySelector(".dialog-actions .yes")).not.toBeNull();
  });

  it("without a description names none and draws no empty actions row", async () => {
    host({ title: "Settings" }, { default: () => h("p", "x") });
    await flushPromises();
    const el = panel()!;
    expect(el.hasAttribute("aria-describedby")).toBe(false);
    expect(el.querySelector(".muted")).toBeNull();
    expect(el.querySelector(".dialog-actions")).toBeNull();
  });

  it("closes on Escape unless the caller holds it open", async () => {
    const free = host({ title: "Free" });
    await flushPromises();
    panel()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await flushPromises();
    expect(free.closed).toEqual([false]);
    free.wrapper.unmount();

    const held = host({ title: "Held", onEscapeKeyDown: (e: Event) => e.preventDefault() });
    await flushPromises();
    panel()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await flushPromises();
    expect(held.closed).toEqual([]);
    expect(panel()).not.toBeNull();
  });
});

describe("the verification-code field", () => {
  function field(props: Record<string, unknown>) {
    setLocale("en_US");
    const code = ref("");
    const events: string[] = [];
    const wrapper = mount(VerificationCodeField, {
      props: {
        modelValue: code.value,
        "onUpdate:modelValue": (v: string) => (code.value = v),
        onSend: () => void events.push("send"),
        onInput: () => void events.push("input"),
        inputTestid: "x-code",
        sendTestid: "x-send",
        cooldownLeft: 0,
        ...props,
      },
      global: { plugins: [i18n] },
    });
    return { wrapper, code, events };
  }

  it.each([
    [0, false, "Get code"],
    [42, true, "42"],
  ])("with %i seconds left the button is disabled: %s", async (left, disabled, text) => {
    const { wrapper } = field({ cooldownLeft: left });
    const button = wrapper.get("[data-testid=x-send]");
    expect(button.attributes("disabled") !== undefined).toBe(disabled);
    expect(button.text()).toContain(text);
  });

  it("types into the model, reports the edit, asks for a code and shows the error under its test id", async () => {
    const { wrapper, code, events } = field({ cooldownLeft: 0, error: "codeRequired", errorTestid: "error-verificationCode" });
    await wrapper.get("[data-testid=x-code]").setValue("123456");
    await wrapper.get("[data-testid=x-send]").trigger("click");
    expect(code.value).toBe("123456");
    expect(events).toEqual(["input", "send"]);
    expect(wrapper.find("[data-testid=error-verificationCode]").exists()).toBe(true);
    expect(wrapper.get("input").attributes("maxlength")).toBe("6");
  });
});
