import { describe, expect, it, vi } from "vitest";
import { isVendorUrl, makeFetchShim, makeOpenShim } from "../../src/bridge/fetch_shim";
import { currentTheme, watchTheme } from "../../src/bridge/theme_watch";
import { fakeShell, flush } from "./fake_shell";

const DOMAIN = "zeltoplus.com";

describe("vendor URL test", () => {
  it.each([
    ["https://api.zeltoplus.com/api/rooms", true],
    ["https://API.ZeltoPlus.COM/x", true],
    ["HTTPS://zeltoplus.com/", true],
    ["http://zeltoplus.com/", true],
    ["https://zeltoplus.com.evil.net/", false],
    ["https://notzeltoplus.com/", false],
    ["https://zeltoplus.community/", false],
    ["wss://api.zeltoplus.com/", false],
    ["/api/rooms", false],
    ["https://", false],
  ])("%s is %s", (url, vendor) => {
    expect(isVendorUrl(url, DOMAIN)).toBe(vendor);
    if (vendor) expect(isVendorUrl(new Request(url), DOMAIN)).toBe(true);
  });
});

function vendorShell(status = 200, body = '{"success":true}') {
  const shell = fakeShell();
  const bytes = Array.from(new TextEncoder().encode(body));
  shell.answers.set("plugin:http|fetch", () => 7);
  shell.answers.set("plugin:http|fetch_send", () => ({
    status, statusText: "OK", url: "https://api.zeltoplus.com/final", headers: [["content-type", "application/json"]], rid: 7,
  }));
  shell.answers.set("plugin:http|fetch_read_body", () => ({ data: bytes, done: true }));
  return shell;
}

describe("fetch replacement", () => {
  it("carries a vendor request through the shell and answers a standard response", async () => {
    const shell = vendorShell();
    const page = vi.fn();
    const fetch = makeFetchShim(shell, page, DOMAIN);
    const response = await fetch("https://api.zeltoplus.com/api/auth/language", {
      method: "PUT", headers: { "X-Language": "zh_CN" }, body: '{"language":"zh_CN"}',
    });
    expect(page).not.toHaveBeenCalled();
    const { headers, ...rest } = shell.calls[0].args;
    expect(shell.calls[0].command).toBe("plugin:http|fetch");
    expect(rest).toEqual({ method: "PUT", url: "https://api.zeltoplus.com/api/auth/language", body: '{"language":"zh_CN"}' });
    expect(headers.map(([n, v]: string[]) => [n.toLowerCase(), v])).toEqual([["x-language", "zh_CN"]]);
    expect(response.status).toBe(200);
    expect(response.url).toBe("https://api.zeltoplus.com/final");
    expect(response.headers.get("content-type")).toBe("application/json");
    await expect(response.json()).resolves.toEqual({ success: true });
  });

  it("sends other requests to the page's own fetch with the same arguments", async () => {
    const shell = fakeShell();
    const page = vi.fn(async () => new Response("ok"));
    const init = { method: "GET" };
    await makeFetchShim(shell, page, DOMAIN)("https://cdn.other.net/a.png", init);
    expect(page).toHaveBeenCalledWith("https://cdn.other.net/a.png", init);
    expect(shell.calls).toEqual([]);
  });

  it("passes a failure on without retrying through the page's fetch, warning unless aborted", async () => {
    const shell = fakeShell();
    shell.answers.set("plugin:http|fetch", () => Promise.reject("URL not allowed by the fetch scope"));
    const page = vi.fn();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const fetch = makeFetchShim(shell, page, DOMAIN);
    await expect(fetch("https://api.zeltoplus.com/x")).rejects.toBe("URL not allowed by the fetch scope");
    expect(warn.mock.calls[0][0]).toContain("[shim/http]");
    warn.mockClear();
    const aborted = new AbortController();
    aborted.abort();
    await expect(fetch("https://api.zeltoplus.com/x", { signal: aborted.signal })).rejects.toBeTruthy();
    expect(warn).not.toHaveBeenCalled();
    expect(page).not.toHaveBeenCalled();
    warn.mockRestore();
  });
});

describe("window.open replacement", () => {
  it.each([
    ["https://example.org/a", true],
    ["http://example.org/a", true],
    ["HTTPS://example.org/a", false],
    ["/download.html", false],
    ["mailto:host@example.org", false],
  ])("%s opens in the system browser: %s", async (url, system) => {
    const shell = fakeShell();
    const page = vi.fn(() => "page-window" as any);
    const result = makeOpenShim(shell, page)(url, "_blank", "noopener");
    await flush();
    if (system) {
      expect(result).toBeNull();
      expect(shell.calls).toEqual([{ command: "plugin:opener|open_url", args: { url } }]);
    } else {
      expect(result).toBe("page-window");
      expect(page).toHaveBeenCalledWith(url, "_blank", "noopener");
    }
  });
});

describe("theme watcher", () => {
  it("sends the theme only when it turns between dark and light", async () => {
    const root = document.documentElement;
    root.className = "dark";
    const sent: string[] = [];
    const observer = watchTheme(window, (t) => sent.push(t))!;
    root.classList.add("compact");
    await flush();
    root.classList.remove("dark");
    await flush();
    root.setAttribute("data-theme", "light");
    await flush();
    root.classList.add("dark");
    await flush();
    observer.disconnect();
    expect(sent).toEqual(["light", "dark"]);
    expect(currentTheme(root)).toBe("dark");
  });

  it("does not watch in a window opened with a window key", () => {
    const url = new URL(window.location.href);
    url.searchParams.set("window", "widget-preview");
    window.history.replaceState(null, "", url);
    expect(watchTheme(window, () => {})).toBeNull();
    window.history.replaceState(null, "", "/");
  });
});
