// The window as a desktop sees it. Its WM_CLASS must be the class that the
// menu entry names in StartupWMClass, so that the desktop shows the running
// window under the entry's name and icon; and it carries the built-in icon,
// the 32-pixel rendering of the packages' icon drawing.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { test } from "node:test";

import { display, launch } from "./harness.mjs";

function run(program, args) {
  const result = spawnSync(program, args, { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`${program} ${args.join(" ")} failed: ${result.stderr || result.error}`);
  return result.stdout;
}

test("the window's class is the desktop entry's StartupWMClass, and it has the icon", async () => {
  const entry = fs.readFileSync(process.env.TESSOLIN_DESKTOP_FILE, "utf8");
  const wmClass = entry.match(/^StartupWMClass=(.+)$/m)?.[1];
  assert.ok(wmClass, "the desktop entry names no StartupWMClass");
  assert.equal(entry.match(/^Icon=(.+)$/m)?.[1], wmClass, "the entry's icon is named after the application");

  const app = await launch();
  try {
    const tree = run("xwininfo", ["-display", display(), "-root", "-tree"]);
    const windows = [...tree.matchAll(/^\s*(0x[0-9a-f]+) "Tessolin Installer"/gm)].map((match) => match[1]);
    const properties = windows
      .map((id) => run("xprop", ["-display", display(), "-id", id, "WM_CLASS", "_NET_WM_ICON"]))
      .find((text) => text.startsWith("WM_CLASS(STRING)"));
    assert.ok(properties, `no window of the program has a WM_CLASS:\n${tree}`);
    const firstLine = properties.split("\n")[0];
    assert.equal(firstLine, `WM_CLASS(STRING) = "${wmClass}", "${wmClass}"`);
    assert.match(properties, /Icon \(32 x 32\):/);
  } finally {
    await app.quit();
  }
});
