import { createRoot } from "react-dom/client";

function Popup() {
  return <div />;
}

createRoot(document.getElementById("popup-root")!).render(<Popup />);
