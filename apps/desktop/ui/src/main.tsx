import { start } from "./start";
import "./styles.css";

start(document.getElementById("root")!).catch((e: unknown) => console.error("KOVALIN: start-up failed:", e));
