; ADD, ADDC, SUBB, DA, MUL and DIV over operand pairs that hit every carry,
; borrow, half carry and overflow case. Results go to XDATA 0x1000 on.
	.area	CODE (ABS)
	.org	0
	mov	r7, #0			; pair index
next:	mov	a, r7
	rl	a
	mov	r6, a
	mov	dptr, #pairs
	movc	a, @a+dptr
	mov	r2, a			; left
	mov	a, r6
	inc	a
	movc	a, @a+dptr
	mov	r3, a			; right
	mov	dph, #0x10
	mov	a, r7
	swap	a
	mov	dpl, a			; 16 result bytes per pair
	; ADD, DA
	clr	c
	mov	a, r2
	add	a, r3
	mov	r4, a
	mov	a, psw
	movx	@dptr, a
	inc	dptr
	mov	a, r4
	da	a
	movx	@dptr, a
	inc	dptr
	mov	a, psw
	movx	@dptr, a
	inc	dptr
	; ADDC with carry set
	setb	c
	mov	a, r2
	addc	a, r3
	movx	@dptr, a
	inc	dptr
	mov	a, psw
	movx	@dptr, a
	inc	dptr
	; SUBB without and with borrow
	clr	c
	mov	a, r2
	subb	a, r3
	movx	@dptr, a
	inc	dptr
	mov	a, psw
	movx	@dptr, a
	inc	dptr
	setb	c
	mov	a, r2
	subb	a, r3
	movx	@dptr, a
	inc	dptr
	mov	a, psw
	movx	@dptr, a
	inc	dptr
	; MUL, DIV
	setb	c
	mov	a, r2
	mov	b, r3
	mul	ab
	movx	@dptr, a
	inc	dptr
	mov	a, b
	movx	@dptr, a
	inc	dptr
	mov	a, psw
	movx	@dptr, a
	inc	dptr
	setb	c
	mov	a, r2
	mov	b, r3
	div	ab
	movx	@dptr, a
	inc	dptr
	mov	a, b
	movx	@dptr, a
	inc	dptr
	mov	a, psw
	movx	@dptr, a
	inc	r7
	cjne	r7, #((pairs_end - pairs) / 2), next
	; DA after ADDC with the carry in, and DA of a value with AC set
	mov	a, #0x99
	setb	c
	addc	a, #0x99
	da	a
	mov	0x30, a
	mov	0x31, psw
	mov	a, #0x08
	add	a, #0x08
	da	a
	mov	0x32, a
	mov	0x33, psw
	ljmp	halt
pairs:	.db	0x00, 0x00,  0xFF, 0x01,  0x7F, 0x01,  0x80, 0x80,  0x0F, 0x01
	.db	0x99, 0x01,  0x50, 0x50,  0x12, 0x00,  0xFF, 0xFF,  0x80, 0x7F
	.db	0x01, 0x02,  0x38, 0x49,  0x91, 0x19,  0x10, 0x03,  0xFE, 0x0A
	.db	0x00, 0x01
pairs_end:
	.include "halt.inc"
