import type { Browser, BrowserContext, Page } from "playwright-core";

export type Size = { name: string; width: number; height: number };
export type Finger = { down(u: number, v: number): Promise<void>; move(u: number, v: number): Promise<void>; up(): Promise<void>; forget(): void };
export type TimerSeed = { lengthMin: number; spentS: number; running: boolean; marked?: number; overBuzz?: boolean };
export type PhoneOptions = { wakeLock?: boolean; seenHint?: boolean; timer?: TimerSeed; prefs?: Record<string, unknown> };
export type Phone = { page: Page; context: BrowserContext; finger: Finger; load(base: string, path?: string, options?: PhoneOptions): Promise<void> };
export type PhoneState = { name: string; path?: string; options?: PhoneOptions; shotDelayMs?: number; drive(page: Page, finger: Finger): Promise<unknown> };

export const SIZES: Size[];
export const FULL_OFFER: { slide: boolean; act: string[]; spot: boolean };
export const PHONE_STATES: PhoneState[];
export function buildStandIn(dir: string): Promise<void>;
export function serveStandIn(): Promise<{ base: string; close(): Promise<void> }>;
export function openPhone(browser: Browser, base: string, size: Size, path?: string, options?: PhoneOptions): Promise<Phone>;
export function pointLiftTap(finger: Finger): Promise<void>;
export function phoneOfSize(browser: Browser, size: Size): Promise<Phone>;
export function phoneInState(phone: Phone, base: string, state: PhoneState): Promise<void>;
export function launchPhones(): Promise<Browser>;
