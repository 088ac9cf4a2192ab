// The module shared by both pages: the relay wire protocol and the page side of the host bridge.
export * from "./bridge";
export * from "./protocol";
