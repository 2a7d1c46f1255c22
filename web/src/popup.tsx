import { createRoot } from "react-dom/client";
import { PopupCard } from "./popup/PopupCard";
// The font faces go in as an inline style, not as a linked sheet: the popup links no style sheet
// of its own. Its tiles are fitted again once the faces are ready.
import fontFaces from "./fonts.css?inline";

const faces = document.createElement("style");
faces.textContent = fontFaces;
document.head.append(faces);

createRoot(document.getElementById("popup-root")!).render(<PopupCard />);
