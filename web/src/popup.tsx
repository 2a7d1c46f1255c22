import { createRoot } from "react-dom/client";
import { PopupCard } from "./popup/PopupCard";

createRoot(document.getElementById("popup-root")!).render(<PopupCard />);
