import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles.css";

// The QR reader is its own chunk, loaded on first use.
const loadQrReader = () => import("jsqr");

function App() {
  return (
    <main className="p-6 font-sans">
      <button type="button" onClick={() => void loadQrReader()}>
        KOVALIN
      </button>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
