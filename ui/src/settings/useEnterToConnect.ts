// Enter in a provider's address, key or token field does what the connect
// button beside it does; on an empty key or token it says what is missing,
// where the button, disabled, would say nothing.
import { type KeyboardEvent, useEffect, useState } from "react";

/** The provider check's own words for a provider whose credential is empty. */
export function credentialRequired(provider: string): string {
  return provider === "subscription" ? "Subscription token required" : "API key required";
}

export function useEnterToConnect(empty: boolean, connect: () => void) {
  const [askedEmpty, setAskedEmpty] = useState(false);
  useEffect(() => {
    if (!empty) setAskedEmpty(false);
  }, [empty]);
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
    event.preventDefault();
    if (empty) setAskedEmpty(true);
    else connect();
  };
  return { missing: askedEmpty && empty, onKeyDown };
}
