// The lint rule that keeps views apart: a file in one view's folder may import its own folder and the
// shared code, but nothing from another view (nor the view registry).

import { describe, expect, test } from "vitest";
import { ESLint } from "eslint";
import { fileURLToPath } from "node:url";

const WEB = fileURLToPath(new URL("../..", import.meta.url));
const eslint = new ESLint({ cwd: WEB });

async function restricted(file: string, source: string): Promise<boolean> {
  const [result] = await eslint.lintText(`import * as x from ${JSON.stringify(source)};\nexport default x;\n`, {
    filePath: `${WEB}/${file}`,
  });
  return result.messages.some((m) => m.ruleId === "import-x/no-restricted-paths");
}

describe("views import no other view", () => {
  test.each([
    ["src/views/cleaning/View.tsx", "../profile/ProfileView", true],
    ["src/views/profile/ProfileView.tsx", "../cleaning/model", true],
    ["src/views/cleaning/CategoryDetail.tsx", "../registry", true],
    ["src/views/cleaning/CategoryDetail.tsx", "./model", false],
    ["src/views/cleaning/View.tsx", "../../components/DataTable", false],
    ["src/views/cleaning/View.tsx", "../../hooks/usePolled", false],
    ["src/views/registry.tsx", "./cleaning/View", false],
    ["src/frame/App.tsx", "../views/registry", false],
  ])("%s importing %s: restricted %s", async (file, source, expected) => {
    expect(await restricted(file, source)).toBe(expected);
  });
});
