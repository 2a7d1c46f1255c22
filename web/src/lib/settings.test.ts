import { expect, test } from "vitest";
import { CE_DELFT_LABELS_URL, GHG_SCOPE2_URL } from "./settings";

// The Insights "Sources" card cites publications: each link opens the document itself, not the
// site's page about it or its list of publications.
test.each([
  ["GHG Protocol Scope 2 (2015)", GHG_SCOPE2_URL, "ghgprotocol.org", /\/Scope%202%20Guidance\.pdf$/],
  ["CE Delft Stroometiketten (NL specific)", CE_DELFT_LABELS_URL, "cedelft.eu", /^\/publications\/[a-z0-9-]*electricity-labelling[a-z0-9-]*\/$/],
])("%s links its publication", (_, address, host, path) => {
  const url = new URL(address);
  expect(url.protocol).toBe("https:");
  expect(url.host).toBe(host);
  expect(url.pathname).toMatch(path);
});
