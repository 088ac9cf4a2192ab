// The manual-entry page: six digits, then on to the phone page for that code.
import { TEXTS } from "./texts";
import { cleanCodeInput, isCode } from "./wire";

const form = document.getElementById("join-form") as HTMLFormElement;
const input = document.getElementById("code") as HTMLInputElement;
const problem = document.getElementById("code-problem") as HTMLElement;

function setProblem(text: string): void {
  problem.textContent = text;
  problem.hidden = text === "";
  input.setAttribute("aria-invalid", text === "" ? "false" : "true");
}

input.addEventListener("input", () => {
  const clean = cleanCodeInput(input.value);
  if (clean !== input.value) input.value = clean;
  setProblem("");
});

form.addEventListener("submit", (e) => {
  e.preventDefault();
  const code = cleanCodeInput(input.value);
  if (!isCode(code)) {
    setProblem(TEXTS.joinInvalid);
    input.focus();
    return;
  }
  location.assign(`/p/${code}`);
});
