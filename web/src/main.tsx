import { createRoot } from "react-dom/client";
import "./index.css";
import { App } from "./frame/App";

createRoot(document.getElementById("root")!).render(<App />);
