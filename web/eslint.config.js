// Lint of the page's sources. Its one house rule: a view is a folder of its own under src/views and
// imports nothing from another view's folder (shared code lives in components/, hooks/, lib/ and
// bridge/). Hooks follow React's rules of hooks.

import { readdirSync } from "node:fs";
import tseslint from "typescript-eslint";
import importX from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";

const VIEWS = "./src/views";
const viewFolders = readdirSync(new URL(VIEWS, import.meta.url), { withFileTypes: true })
  .filter((d) => d.isDirectory())
  .map((d) => d.name);

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "test-results/**"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { parser: tseslint.parser },
    plugins: { "import-x": importX, "react-hooks": reactHooks },
    settings: {
      "import-x/resolver": { node: { extensions: [".ts", ".tsx", ".js"] } },
    },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "import-x/no-restricted-paths": [
        "error",
        {
          zones: viewFolders.map((name) => ({
            target: `${VIEWS}/${name}`,
            from: VIEWS,
            except: [`./${name}`],
            message: "A view imports no other view: move what both need to components/, hooks/ or lib/.",
          })),
        },
      ],
    },
  },
);
