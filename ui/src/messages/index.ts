// The module shared by both pages: the relay wire protocol, the page side of the host bridge and
// the names both the host and the pages use.
export * from "./bridge";
export * from "./names";
export * from "./protocol";
