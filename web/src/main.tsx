import { createRoot } from "react-dom/client";

function App() {
  return <div style={{ color: "white", fontFamily: "sans-serif", padding: 24 }}>Velmo</div>;
}

createRoot(document.getElementById("root")!).render(<App />);
